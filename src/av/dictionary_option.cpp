/*
 * Sets one dictionary entry through a raw pointer, which returns to its owner before the result is
 * tested, so ownership also holds on failure.
 */
#include "av/dictionary_option.hpp"

#include <fmt/format.h>

#include "av/av_error.hpp"

namespace vantor::av {

Status set_option(DictionaryPtr& options, const std::string& key, const std::string& value)
{
    AVDictionary* raw = options.release();
    const int rc = av_dict_set(&raw, key.c_str(), value.c_str(), 0);
    options.reset(raw);
    if (rc < 0)
        return error(fmt::format("Cannot set option {}", key), rc);
    return success();
}

}  // namespace vantor::av
