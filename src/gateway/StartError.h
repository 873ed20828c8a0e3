#pragma once
// Why the gateway cannot start: one line in the user's words (naming the
// setting or file at fault), printed on standard error, exit code 2. Every
// start-up step returns it as a value; nothing throws while the gateway starts.
#include <string>

#include "common/Expected.h"

namespace homepanel::gateway {

struct StartError {
    std::string text;  // without the program name
};

// The failed outcome of a start-up step: return CannotStart("...").
inline Unexpected<StartError> CannotStart(std::string text)
{
    return {StartError{std::move(text)}};
}

}  // namespace homepanel::gateway
