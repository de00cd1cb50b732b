// The dictionary of the query processor's tests and fuzz target, in the writer's language: two
// tables with keys and a combined column, enumerations of two domains, and a reference chain
// qtccc100 -> qtbbb100 -> qtaaa100.
#pragma once

namespace qp_test {

inline const char *kDictionary = R"(
domain qtcode s clen=6
domain qtnum l
domain qtamt d digv=6 diga=2
domain qtkind e
  enum 1 red "Red"
  enum 2 blue "Blue"
domain qtother e
  enum 1 green "Green"
table qtaaa100
  column a domain=qtnum
  column b domain=qtnum
  column c domain=qtcode
  column f domain=qtamt
  column k domain=qtkind
  combined bc b c
  key 1 parts=a
  key 2 parts=b,c dup
  referrer qtbbb100.ra 0qt01
table qtbbb100
  column a domain=qtnum
  column x domain=qtnum
  column n domain=qtcode
  column ra domain=qtnum ref=qtaaa100.a mode=0qt01 err=qtbb0001
  key 1 parts=a
  referrer qtccc100.rb 0qt01
table qtccc100
  column a domain=qtnum
  column rb domain=qtnum ref=qtbbb100.a mode=0qt01 err=qtcc0001
  key 1 parts=a
)";

}  // namespace qp_test
