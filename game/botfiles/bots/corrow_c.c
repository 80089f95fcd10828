// Corrow: slow to aim, keen on armour.
// Entries: 0 name, 1 gender, 2 chat file, 3 chat name, 4 item weights,
// 5 weapon weights, 6 aim (0 to 1), 7 chattiness (0 to 1).

skill 1
{
  0 "Corrow"
  1 "male"
  2 "bots/corrow_t.c"
  3 "corrow"
  4 "bots/corrow_i.c"
  5 "bots/corrow_w.c"
  6 0.2
  7 0.2
}

skill 4
{
  0 "Corrow"
  1 "male"
  2 "bots/corrow_t.c"
  3 "corrow"
  4 "bots/corrow_i.c"
  5 "bots/corrow_w.c"
  6 0.55
  7 0.25
}

skill 5
{
  0 "Corrow"
  1 "male"
  2 "bots/corrow_t.c"
  3 "corrow"
  4 "bots/corrow_i.c"
  5 "bots/corrow_w.c"
  6 0.7
  7 0.3
}
