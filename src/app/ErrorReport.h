#pragma once
// The application's message boxes: the standard error report (error icon, OK,
// the application title as caption) and the plain information box.
// Qt must never see an exception leave a slot: every handler runs inside
// Guarded(), which turns an escaping error into an error report.
#include <QString>
#include <exception>
#include <functional>
#include <utility>

namespace homepanel {

// The executable's title (see ApplicationTitle), captioning every box.
QString ApplicationTitleText();

// Shows the error box now and returns when the user dismissed it. At most one
// error box is open at a time: while one is, the error becomes one line on
// standard error instead ("<title>: <text>"), so that a controller sending bad
// reports by the hundred cannot bury the window under boxes nobody closes.
// Those lines are limited (LineRateLimit): repeats collapse into one line
// "… (repeated N times)", and a few lines a second at most are written.
void ShowStandardError(const QString& message);

// Reports an error that escaped an event handler: the handler has ended, the
// box appears from the event loop right after it, and the program goes on.
// While an error box is open, the line goes out at once.
void ReportHandlerError(const QString& message);

// Where the lines of errors that found a box open go: standard error, unless a
// test sets a sink of its own (an empty sink restores standard error).
using ErrorLineSink = std::function<void(const QString& line)>;
void SetErrorLineSink(ErrorLineSink sink);

// How many errors found a box open so far (each one offered to the line
// limit, whether written at once, held back or collapsed).
int ErrorsWhileBoxOpen();

// A modal box with one OK button and no icon.
void ShowInformation(const QString& message);

// The message of the error in flight (call inside a catch block); empty for an
// error that is not a std::exception.
QString CurrentErrorMessage();

template <typename Handler>
void RunGuarded(Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ReportHandlerError(CurrentErrorMessage());
    }
}

// Wraps a handler that takes no arguments so that it runs guarded:
// connect(x, &X::signal, this, Guarded([this] { ... })).
template <typename Handler>
auto Guarded(Handler handler)
{
    return [handler = std::move(handler)] { RunGuarded(handler); };
}

}  // namespace homepanel
