// Stray, the character every other one falls back on.
// Entries: 0 name, 1 gender, 2 chat file, 3 chat name, 4 item weights,
// 5 weapon weights, 6 aim (0 to 1), 7 chattiness (0 to 1).

skill 1
{
  0 "Stray"
  1 "it"
  2 "bots/default_t.c"
  3 "default"
  4 "bots/default_i.c"
  5 "bots/default_w.c"
  6 0.25
  7 0.3
}

skill 4
{
  0 "Stray"
  1 "it"
  2 "bots/default_t.c"
  3 "default"
  4 "bots/default_i.c"
  5 "bots/default_w.c"
  6 0.6
  7 0.4
}

skill 5
{
  0 "Stray"
  1 "it"
  2 "bots/default_t.c"
  3 "default"
  4 "bots/default_i.c"
  5 "bots/default_w.c"
  6 0.75
  7 0.5
}
