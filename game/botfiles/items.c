// The sample game's item list for its bots: the game has no items yet, so the
// list is empty and bots choose no item goals until it gets some.
