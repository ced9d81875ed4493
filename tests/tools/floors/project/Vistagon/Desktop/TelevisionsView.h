#pragma once

#include <QObject>

#include "Vistagon/Core/TelevisionsModel.h"
