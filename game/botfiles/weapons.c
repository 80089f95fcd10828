// The sample game's weapon list for its bots: the game has no weapons yet, so the
// list is empty and bots fight with nothing until it gets some.
