// The copy the third entry names.
