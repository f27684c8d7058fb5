#ifndef _SYS_DOMAIN_H_
#define _SYS_DOMAIN_H_

// Attaches the protocol domains; true at start-up.
void	domaininit(bool);

#endif
