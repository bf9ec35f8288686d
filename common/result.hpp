#pragma once
// Every operation that can fail returns its value or one failure text.
#include <expected>
#include <string>
#include <utility>

namespace tarvex {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text)
{
    return std::unexpected<std::string>(std::move(text));
}

} // namespace tarvex
