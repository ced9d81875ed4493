import QtQuick

// The sheets' background, the dark blue-to-teal gradient of the small windows, under every edge of a sheet.
WindowGradient {}
