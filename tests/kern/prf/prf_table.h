#ifndef _TESTS_KERN_PRF_PRF_TABLE_H_
#define _TESTS_KERN_PRF_PRF_TABLE_H_

// A printf case with its expected result from an independent printf.
enum prf_kind { PRF_K_INT = 0, PRF_K_LL = 1, PRF_K_STR = 2, PRF_K_CHR = 3 };

struct prf_case {
	const char *fmt;
	int	kind;
	int	star_w, star_p;		// which "*" arguments the format takes
	int	w, p;			// their values
	long long ival;
	const char *sval;
	const char *expect;
	int	len;
};

extern const struct prf_case prf_cases[];
extern const int prf_ncases;

#endif
