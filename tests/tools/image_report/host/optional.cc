// The owner of the optional reference, in a library of its own.
int	optional_probe(int);

int
optional_probe(int x)
{
	return x + 1;
}
