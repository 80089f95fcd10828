// Words the bots take to mean the same. Context 1 is ordinary talk.

1
{
  [("hello", 1), ("hi", 1), ("evening", 1), ("ahoy", 1)]
  [("brine", 1), ("salt water", 1), ("sea", 1)]
}
