#pragma once
// Why the gateway cannot start: one line in the user's words (naming the
// setting or file at fault), printed on standard error, exit code 2. Every
// start-up step returns it as a value; nothing throws while the gateway starts.
#include <string>

namespace homepanel::gateway {

struct StartError {
    std::string text;  // without the program name
};

}  // namespace homepanel::gateway
