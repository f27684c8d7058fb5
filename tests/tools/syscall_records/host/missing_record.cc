// An executable with two handlers of the list: one with its record, one
// whose record was forgotten.
struct lwp;

int	sys_read(struct lwp *, const void *, long *);
int	sys_getpid_with_ppid(struct lwp *, const void *, long *);

int
sys_read(struct lwp *, const void *, long *)
{
	return 0;
}

int
sys_getpid_with_ppid(struct lwp *, const void *, long *)
{
	return 0;
}

namespace {

// The record's shape does not matter to the check, only its name.
struct record {
	unsigned	code;
	int		(*call)(struct lwp *, const void *, long *);
};
__attribute__((used)) const record syscall_record_sys_read = {3, sys_read};

} // namespace

int
main()
{
	long rv;
	return sys_read(nullptr, nullptr, &rv) + sys_getpid_with_ppid(nullptr, nullptr, &rv);
}
