// Interchangeable phrases the chat lines name.

greeting = {
  "Hello";
  "Evening all";
  "Right then";
}

taunt = {
  "too slow";
  "mind the brine";
  "better luck next round";
}
