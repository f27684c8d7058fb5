// The smallest static program: it exits with 0.
int
main(void)
{
	return 0;
}
