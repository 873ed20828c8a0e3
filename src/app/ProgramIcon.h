#pragma once
#include <QIcon>

namespace homepanel {

// The program's 128 × 128 icon: a house with a lit window, drawn by code.
QIcon ProgramIcon();

}  // namespace homepanel
