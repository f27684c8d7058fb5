// The definitions the drifted caller and default mean, with another argument
// type.
void
weak_probe(long v)
{
	(void)v;
}

void
default_probe(long v)
{
	(void)v;
}
