// Setting one named option in an owned FFmpeg dictionary. av_dict_set may
// free and null the dictionary on failure, so the owner lends it out for the
// call and takes back whatever comes back.
#pragma once

#include <string>

#include "av/handles.hpp"
#include "common/error.hpp"

namespace vantor::av {

// Fails with "Cannot set option {key}", caused by FFmpeg's text.
Status set_option(DictionaryPtr& options, const std::string& key, const std::string& value);

}  // namespace vantor::av
