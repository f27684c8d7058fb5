// A caller whose prototype of an optional routine drifted from its definition.
void weak_probe(int) __attribute__((weak));

int
main()
{
	if (weak_probe != nullptr)
		weak_probe(1);
	return 0;
}

// A weak default whose signature drifted from the definition meant to
// replace it.
__attribute__((weak)) void
default_probe(int)
{
}

void default_probe_caller(void);

void
default_probe_caller(void)
{
	default_probe(2);
}
