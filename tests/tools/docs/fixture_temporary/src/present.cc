// What the second entry waits for has landed.
int
present_call(void)
{
	return 0;
}
