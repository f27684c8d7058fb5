/*
 * Declares the securelevel model's kauth listeners, one per scope, its sysctl handler, and the id
 * and name it registers under. The listeners share one signature so that each can be given to
 * kauth_listen_scope; their untyped arguments get their meaning from the scope and the action.
 */
#ifndef _SECMODEL_SECURELEVEL_SECURELEVEL_H_
#define _SECMODEL_SECURELEVEL_SECURELEVEL_H_

#include "sys/kauth.h"
#include "sys/sysctl.h"

#define SECMODEL_SECURELEVEL_ID "org.zorvex.secmodel.securelevel"
#define SECMODEL_SECURELEVEL_NAME "Traditional Zorvex: Securelevel"

struct mount;
struct timespec;

int secmodel_securelevel_system_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_securelevel_process_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_securelevel_network_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_securelevel_machdep_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_securelevel_device_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_securelevel_vnode_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_securelevel_sysctl(SYSCTLFN_PROTO);

#endif
