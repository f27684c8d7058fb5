// An executable's optional references: one whose owner is a library a
// configuration may leave out, one the executable itself answers (weak only
// for a smaller link), one that only a static definition elsewhere answers,
// and one that nothing defines.
int	optional_probe(int) __attribute__((weak));
int	resolved_probe(int) __attribute__((weak));
int	hidden_probe(int) __attribute__((weak));
int	nowhere_probe(int) __attribute__((weak));
int	hidden_caller(int);

int
main()
{
	int (*const probes[])(int) = {optional_probe, resolved_probe, hidden_probe,
	    nowhere_probe};
	int n = hidden_caller(0);
	for (int (*p)(int) : probes)
		if (p != nullptr)
			n += p(1);
	return n;
}
