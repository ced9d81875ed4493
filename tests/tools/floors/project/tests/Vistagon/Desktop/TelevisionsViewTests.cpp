#include <QSignalSpy>

#include "Vistagon/Desktop/TelevisionsView.h"
