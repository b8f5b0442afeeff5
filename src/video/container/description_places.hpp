// What of a stream's description (its title, language and flags) each output
// container has a place for, as FFmpeg's muxers write them:
// - Matroska keeps the title, any language and the flags default, forced,
//   hearing impaired, visually impaired, commentary, original and dub; WebM
//   the title, any language and the flags default and forced;
// - MP4 keeps a language of three lower-case letters and the flags default,
//   forced, hearing impaired, visually impaired, commentary and dub; no title;
// - MOV keeps only the default flag, and a language only where QuickTime has
//   a number for it: 94 ISO 639-2 codes, some in their bibliographic form
//   ("ger", "dut", "chi"), others in their terminological one ("fra", "ces").
//   A language given in the other form is stored in the form MOV knows, so
//   Matroska's "fre" becomes "fra" instead of nothing.
// What a container has no place for is named to the user (the "Not carried
// over" line) instead of vanishing. Muxers not listed are taken at their word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vantor::video {

// A stream's description, as far as containers differ in keeping it.
struct StreamDescription {
    bool has_title = false;
    std::string language;  // the "language" tag; empty when there is none
    int disposition = 0;   // AV_DISPOSITION_* flags
};

StreamDescription description_of(const AVStream& stream);

// The code the muxer `muxer_name` stores for `language`: the code itself, or
// for MOV its other ISO 639-2 form where only that one has a QuickTime
// number; empty when the muxer stores no code for it. An empty `language`
// and "und" (undetermined) come back as they are.
std::string stored_language(std::string_view muxer_name, std::string_view language);

// The parts of `description` the muxer has no place for, in this order:
// "title", "language", then the flags as words ("forced flag",
// "hearing-impaired flag", "visually-impaired flag", "commentary flag",
// "original flag", "dub flag", "lyrics flag", "karaoke flag"). The default
// flag has a place in every container listed above; a missing language
// ("und") is nothing to lose.
std::vector<std::string> description_without_place(std::string_view muxer_name,
                                                   const StreamDescription& description);

}  // namespace vantor::video
