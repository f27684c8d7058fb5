/* Symbols of a module's table for the symbol-table tests. */
int m_value = 5;
static int m_private;

int
m_function(int x)
{
	m_private += x;
	return m_private + m_value;
}
