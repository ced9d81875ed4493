#pragma once

#include "Vistagon/Confirmations/ConfirmationPrompt.h"
#include "Vistagon/Core/TelevisionsModel.h"
