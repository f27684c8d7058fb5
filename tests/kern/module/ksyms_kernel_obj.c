/* Symbols for the kernel's table of the symbol-table tests: globals and
 * locals, functions and objects, a common symbol and an absolute one. */
int k_counter = 3;
const char k_banner[] = "banner";
static volatile int k_hidden = 7;
int k_common;

__attribute__((noinline)) static int
k_local_helper(int x)
{
	return x + k_hidden;
}

int
k_entry(int x)
{
	return k_local_helper(x) + k_counter + k_common;
}

int
k_second(void)
{
	return k_banner[0];
}

__asm__(".globl k_absolute\n.set k_absolute, 0x1234");
