// The definition the drifted caller means, with another argument type.
void
weak_probe(long v)
{
	(void)v;
}
