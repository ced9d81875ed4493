// The windows' benchmarks measure frames: Qt is theirs.
#include <QQuickWindow>

#include "Vistagon/Desktop/TelevisionsView.h"
