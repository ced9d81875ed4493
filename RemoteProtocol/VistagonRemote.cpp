// The phone-protocol library shared with the companion app.
