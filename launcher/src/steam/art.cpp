// Steam library artwork.
