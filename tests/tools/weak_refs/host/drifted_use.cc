// A caller whose prototype of an optional routine drifted from its definition.
void weak_probe(int) __attribute__((weak));

int
main()
{
	if (weak_probe != nullptr)
		weak_probe(1);
	return 0;
}
