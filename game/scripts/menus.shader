// The menus' and the console's 2D art: a plain white tinted by the draw colour, the
// character sheet, the console's background and the menus' backdrop. Pictures are
// written at build time by mkmenuart.

white
{
	nopicmip
	{
		map *white
		blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
		rgbGen vertex
		alphaGen vertex
	}
}

gfx/2d/bigchars
{
	nopicmip
	nomipmaps
	{
		map gfx/menus/charsheet.tga
		blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
		rgbGen vertex
		alphaGen vertex
	}
}

console
{
	nopicmip
	nomipmaps
	{
		map gfx/menus/console.tga
		rgbGen vertex
	}
}

menus/backdrop
{
	nopicmip
	nomipmaps
	{
		map gfx/menus/backdrop.tga
		rgbGen vertex
	}
}
