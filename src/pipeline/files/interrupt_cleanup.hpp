// Removal of unfinished files when the user interrupts a run. Ctrl-C, SIGTERM
// and SIGHUP end the process without unwinding, so the destructors that
// normally remove a half-written file never run; the handler installed here
// removes every file registered at that moment and then ends the process by
// the same signal, so the shell sees the usual status (130 for Ctrl-C).
//
// The handler only reads fixed buffers and calls unlink, both safe inside a
// signal handler. A slot is filled completely before the handler may see it,
// and one the handler has begun to use is never reused, so it never unlinks
// a half-copied name.
#pragma once

#include <string>

namespace vantor::pipeline {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP; called once by the
// program's entry before any work starts.
void install_interrupt_cleanup();

// A name the handler removes while this object holds it (a folder with the
// files in it, but not the folders in it); empty when the
// name was too long to store or every slot was taken (then an interruption
// may leave the file behind, nothing else changes). Move-only.
class InterruptRemoval {
public:
    InterruptRemoval() = default;
    explicit InterruptRemoval(const std::string& path);
    InterruptRemoval(InterruptRemoval&& other) noexcept;
    InterruptRemoval& operator=(InterruptRemoval&& other) noexcept;
    InterruptRemoval(const InterruptRemoval&) = delete;
    InterruptRemoval& operator=(const InterruptRemoval&) = delete;
    ~InterruptRemoval();

    bool registered() const noexcept { return slot_ >= 0; }

private:
    void release() noexcept;

    int slot_ = -1;
};

}  // namespace vantor::pipeline
