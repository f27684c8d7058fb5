// Exits 3 at once: the target of the probe's fuzz, whatever its note says.
int
main(void)
{
	return 3;
}
