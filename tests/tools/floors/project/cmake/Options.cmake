# Nothing but the build here.
