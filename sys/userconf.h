/*
 * Declares the counters and entry points of the device configuration editor, and gives its change,
 * disable, enable and find actions their letter codes.
 */
#ifndef _SYS_USERCONF_H_
#define _SYS_USERCONF_H_

// The boot-time configuration editor.

#include "sys/types.h"

enum : char {
	UC_CHANGE = 'c',
	UC_DISABLE = 'd',
	UC_ENABLE = 'e',
	UC_FIND = 'f',
};

extern int userconf_base, userconf_maxdev, userconf_totdev, userconf_lines, userconf_cnt;

void	userconf_init(void);
void	userconf_prompt(void);
void	userconf_bootinfo(void);
int	userconf_parse(char *);
int	userconf_number(const char *, int *);
int	userconf_getline(char *, int);

#endif
