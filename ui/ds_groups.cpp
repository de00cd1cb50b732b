// The display server's process groups, the per-process graphic-part numbers and the members of
// vm_ui that concern a process's input and creation.
#include "ui/ds_groups.h"

#include "base/al_mem.h"
#include "builtins/bi_process_life.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_input.h"
#include "ui/ds_proc_ui.h"
#include "ui/ds_tables.h"
#include "ui/ihash.h"
#include "vm/vm.h"

namespace {

constexpr const char *kSource = "li_queue";

using GroupHash = ui::IHash<DsProcessGroup, &DsProcessGroup::pgrp, &DsProcessGroup::hash_next,
                            &DsProcessGroup::hash_prev>;

// The table is built on the first call, so static initialisers elsewhere cannot reach it before it
// exists.
GroupHash &groups() {
  static GroupHash h(101);
  return h;
}

}  // namespace

namespace {
ds_process_group *handed(DsProcessGroup *g) { return reinterpret_cast<ds_process_group *>(g); }
}  // namespace

ds_process_group *ds_create_process_group(int32_t group) {
  if (DsProcessGroup *g = ds_find_process_group(group)) {
    // An existing record is shared, so each successful create needs its own destroy: two creates
    // for one group give refs 2, and the first destroy only lowers it to 1.
    g->refs++;
    return handed(g);
  }
  auto *g = static_cast<DsProcessGroup *>(al_alloc(sizeof(DsProcessGroup), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!g) return nullptr;
  g->pgrp = group;
  g->refs = 1;
  g->key_map = 1;
  groups().Insert(g);
  return handed(g);
}

// The search compares addresses and does not read through `record`, so a pointer that matches no
// entry is reported and never dereferenced.
void ds_destroy_process_group(ds_process_group *record) {
  // Only a record of the hash is looked into.
  DsProcessGroup *g = groups().First();
  while (g && handed(g) != record) g = groups().Next(g);
  if (!g) {
    DsError(kSource, "destroy_process_group", DsText::DS_NOPGRP, 0);
    return;
  }
  if (--g->refs > 0) return;
  // The queue is emptied and the record unlinked before the memory is freed: both steps still need
  // the record, whose own links chain it into the hash.
  clear_group_events(g->pgrp);
  groups().Remove(g);
  al_free(g);
}

DsProcessGroup *ds_find_process_group(int32_t group) { return groups().Lookup(uint32_t(group)); }
int ds_process_group_count() { return int(groups().Count()); }

int32_t ds_new_group_id() {
  for (;;) {
    // A refused number is used up as well, so each pass tries a new one. The process test keeps
    // the new group from sharing its number with a live process.
    int32_t id = vm_reserve_pid_number();
    if (!ds_find_process_group(id) && !find_process(id)) return id;
  }
}

int ds_group_key_map(int32_t group) {
  DsProcessGroup *g = ds_find_process_group(group);
  return g ? g->key_map : 1;
}

void ds_set_group_key_map(int32_t group, int on) {
  if (DsProcessGroup *g = ds_find_process_group(group))
    g->key_map = on ? 1 : 0;
  else
    DsError(kSource, "ds_set_group_key_map", DsText::DS_NOPGRP, int(group));
}

proc_header *ds_process_group_waiters(int32_t group) {
  return ds_find_process_group(group) ? pgrp_waiters_first(group) : nullptr;
}

int DsClearProcessEventQueue(int32_t group) {
  if (!ds_find_process_group(group)) {
    DsError(kSource, "DsClearProcessEventQueue", DsText::DS_NOPGRP, int(group));
    return -1;
  }
  return clear_group_events(group);
}

int32_t DsAllocPID(int32_t process) {
  // 0 stands for the current process. If there is none, p is null too, and the number then comes
  // from ds_next_object_id, a different counter.
  proc_header *p = process ? find_process(process) : cur_proc;
  if (!p) {
    DsError(kSource, "DsAllocPID", DsText::DS_NOPROC, int(process));
    return ds_next_object_id();
  }
  // The present value is handed out and the next one stays in the process's record, so parts of
  // two processes may carry equal numbers.
  return ds_proc_ui(p->pid).next_part++;
}


void ds_process_type_hook(proc_header *p) {
  if (!p || !p->mwindow || ds_server_type() != 2 || ds_session_state() != 1) return;
  DsMessage(int(DsMessageType::ChangeMainWindow), p->pid, p->mwindow);
  DsSetAttribute(int(DsAttr::DsNtype), (p->flags & 1) ? 44 : 45);
  DsSendMessage();
  ds_flush();
}

int ds_pending_input_count(proc_header *p) { return p ? pending_events(p) : 0; }

void ds_dispatch_pending_input() { DsReadInput(); }

void ds_groups_install() {
  bi_register_process_release(2, "ui_event_attributes", ds_event_attributes_release);
}
