#pragma once
// The conversion error the window raises when a text from the configuration
// file or the controller is not a valid integer. It leaves the window's
// construction or a handler and is shown by the error report.
#include <stdexcept>
#include <string>

namespace homepanel {

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(std::string message) : std::runtime_error(message), m_message(std::move(message)) {}
    // The whole message; what() would end at a NUL byte quoted from the network.
    const std::string& Message() const { return m_message; }

private:
    std::string m_message;
};

// The one place the window raises it.
[[noreturn]] inline void RaiseConvertError(std::string message)
{
    throw EConvertError(std::move(message));
}

}  // namespace homepanel
