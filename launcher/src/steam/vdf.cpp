// The binary VDF reader and writer.
