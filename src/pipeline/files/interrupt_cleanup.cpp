#include "pipeline/files/interrupt_cleanup.hpp"

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantor::pipeline {

namespace {

// A run holds at most two unfinished files (output and sidecar); the rest is
// room for callers that run conversions side by side.
constexpr std::size_t kSlots = 16;

enum SlotState : int { kFree, kFilling, kArmed, kRemoving };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};

std::array<Slot, kSlots> slots;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free slot states");

// A folder of the run's own files (a conversion's segments): the files in it,
// then the folder. Only calls that are safe in a signal handler: the entries
// are read with the getdents64 system call into a fixed buffer, and read
// again from the start until none is left, as removing entries while reading
// may skip some.
void remove_folder(const char* path)
{
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    alignas(8) static char buffer[8192];
    for (int pass = 0; pass < 64; ++pass) {
        bool removed = false;
        ::lseek(folder, 0, SEEK_SET);
        for (;;) {
            const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (long at = 0; at < got;) {
                // linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
                unsigned short length = 0;
                std::memcpy(&length, buffer + at + 16, sizeof length);
                const char* name = buffer + at + 19;
                const bool dots =
                    name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
                if (!dots && ::unlinkat(folder, name, 0) == 0)
                    removed = true;
                at += length;
            }
        }
        if (!removed)
            break;
    }
    ::close(folder);
    ::rmdir(path);
}

extern "C" void remove_pending_and_end(int signal_number)
{
    for (Slot& slot : slots) {
        int armed = kArmed;
        if (slot.state.compare_exchange_strong(armed, kRemoving) && ::unlink(slot.path) != 0 &&
            (errno == EISDIR || errno == EPERM))
            remove_folder(slot.path);
    }
    // The handler was reset to the default on entry (SA_RESETHAND): the
    // signal, pending until this handler returns, then ends the process.
    ::raise(signal_number);
}

}  // namespace

void install_interrupt_cleanup()
{
    constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    struct sigaction action = {};
    action.sa_handler = remove_pending_and_end;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : kSignals)
        sigaddset(&action.sa_mask, signal_number);
    for (const int signal_number : kSignals) {
        struct sigaction previous = {};
        // A signal the invoking shell ignores (nohup, a background job's
        // SIGINT) stays ignored.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

InterruptRemoval::InterruptRemoval(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return;
    for (std::size_t i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling))
            continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(kArmed);
        slot_ = static_cast<int>(i);
        return;
    }
}

InterruptRemoval::InterruptRemoval(InterruptRemoval&& other) noexcept
    : slot_(std::exchange(other.slot_, -1))
{
}

InterruptRemoval& InterruptRemoval::operator=(InterruptRemoval&& other) noexcept
{
    if (this != &other) {
        release();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

InterruptRemoval::~InterruptRemoval() { release(); }

void InterruptRemoval::release() noexcept
{
    if (slot_ < 0)
        return;
    // A slot the handler has taken stays taken: the process is ending.
    int armed = kArmed;
    slots[static_cast<std::size_t>(slot_)].state.compare_exchange_strong(armed, kFree);
    slot_ = -1;
}

}  // namespace vantor::pipeline
