// Pell: chatters about every hit, likes the harpoon.
// Entries: 0 name, 1 gender, 2 chat file, 3 chat name, 4 item weights,
// 5 weapon weights, 6 aim (0 to 1), 7 chattiness (0 to 1).

skill 1
{
  0 "Pell"
  1 "it"
  2 "bots/pell_t.c"
  3 "pell"
  4 "bots/pell_i.c"
  5 "bots/pell_w.c"
  6 0.35
  7 0.5
}

skill 4
{
  0 "Pell"
  1 "it"
  2 "bots/pell_t.c"
  3 "pell"
  4 "bots/pell_i.c"
  5 "bots/pell_w.c"
  6 0.65
  7 0.6
}

skill 5
{
  0 "Pell"
  1 "it"
  2 "bots/pell_t.c"
  3 "pell"
  4 "bots/pell_i.c"
  5 "bots/pell_w.c"
  6 0.8
  7 0.7
}
