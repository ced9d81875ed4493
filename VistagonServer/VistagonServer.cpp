// The engine library: media library, media files, conversion, media server, television control, playback.
