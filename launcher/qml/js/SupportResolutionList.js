.pragma library

// Screen sizes offered for the game, as "W*H"; "nonsupport" starts the game without screen
// arguments and is the default.
var kSupportResolution = ["nonsupport", "1600*900", "1366*768", "1280 * 720"];
