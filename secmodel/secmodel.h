#ifndef _SECMODEL_SECMODEL_H_
#define _SECMODEL_SECMODEL_H_

// The registry of security models: named sets of authorisation listeners.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/module.h"

struct _prop_dictionary;

typedef int (*secmodel_eval_t)(const char *, void *, void *);
typedef int (*secmodel_setinfo_t)(void *);

struct secmodel_descr {
	LIST_ENTRY(secmodel_descr) sm_list;
	const char *sm_id;
	const char *sm_name;
	struct _prop_dictionary *sm_behavior;
	secmodel_eval_t sm_eval;
	secmodel_setinfo_t sm_setinfo;
};
typedef struct secmodel_descr *secmodel_t;

#define SECMODEL_ID_PREFIX "org.zorvex.secmodel."

void secmodel_init(void);
int secmodel_register(secmodel_t *, const char *, const char *, struct _prop_dictionary *,
                      secmodel_eval_t, secmodel_setinfo_t);
int secmodel_deregister(secmodel_t);
int secmodel_eval(const char *, const char *, void *, void *);
int secmodel_setinfo(const char *, void *, int *);
int secmodel_nsecmodels(void);
secmodel_t secmodel_lookup(const char *);

// Whether programs may be served: some model answers deferred questions.
bool secmodel_registered(void);
// start_init calls this before it runs /sbin/init: it panics while no
// model is registered.
void secmodel_require_for_init(void);

// Module commands: sys/module.h.

int secmodel_qor44_modcmd(int, void *);
int suser_modcmd(int, void *);
int securelevel_modcmd(int, void *);
int extensions_modcmd(int, void *);

// Registers the traditional models as the built-in modules would: the three
// parts, then the bundle.
void secmodel_qor44_start(void);

// The securelevel model's state.
extern int securelevel;
extern int curtain;
extern int user_set_cpu_affinity;
extern int dovfsusermount;

struct proc;
extern struct proc *initproc;

#endif
