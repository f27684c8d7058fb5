/*
 * Declares the superuser model's kauth listeners, one per scope it listens on, and the id and name
 * it registers under. Each is given the credential and the action; the scope decides which later
 * argument, if any, carries the request.
 */
#ifndef _SECMODEL_SUSER_SUSER_H_
#define _SECMODEL_SUSER_SUSER_H_

#include "sys/kauth.h"

#define SECMODEL_SUSER_ID "org.zorvex.secmodel.suser"
#define SECMODEL_SUSER_NAME "Traditional Zorvex: Superuser"

int secmodel_suser_generic_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_suser_system_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_suser_process_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_suser_network_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_suser_machdep_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_suser_device_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);
int secmodel_suser_vnode_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);

#endif
