// Condition trees prepared for evaluation with short cuts.
#include "qpcore/qp_model.h"

void qp_link_cond_tree(QpNode *list, QpNode *end) {
  if (!list) return;
  bool and_list = (list->flags & QPN_AND) != 0;
  for (QpNode *n = list; n && n != end; n = n->next) {
    // In an AND list a true member goes on with the next one; in an OR list it ends the list.
    QpNode *after = and_list ? (n->next ? n->next : end) : end;
    if (n->flags & QPN_LEAF) n->continuation = after;
    else qp_link_cond_tree(static_cast<QpNode *>(n->child), after);
  }
}
