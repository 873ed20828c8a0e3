#pragma once
// The console program's options, read into SimOptions. Pure apart from Qt's
// parser: it prints nothing and never ends the process.
#include <QString>
#include <QStringList>

#include "SimOptions.h"

namespace homepanel::sim {

struct CommandLineOutcome {
    enum class Action { Run, ShowHelp, Fail };
    Action action = Action::Run;
    SimOptions options;
    QString text;  // the help text for ShowHelp, the error message for Fail
};

// arguments as QCoreApplication::arguments(): the program name first.
CommandLineOutcome ParseSimCommandLine(const QStringList& arguments);

}  // namespace homepanel::sim
