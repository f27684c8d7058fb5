// The definition the reference meant, made static: it never resolves it.
__attribute__((noinline, used)) static int
hidden_probe(int x)
{
	return x;
}

int	hidden_caller(int);

int
hidden_caller(int x)
{
	return hidden_probe(x);
}

// Defined where its caller is.
int	resolved_probe(int);

int
resolved_probe(int x)
{
	return x + 2;
}

// A driver's switch record, as a kernel image holds one.
__attribute__((used)) static const int devsw_record_present = 1;
