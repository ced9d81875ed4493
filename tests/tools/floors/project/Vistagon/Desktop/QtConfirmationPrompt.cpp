#include <QMessageBox>

#include "Vistagon/Confirmations/ConfirmationPrompt.h"
