// The items lying in the maps and the weapons in the hand. Textures by mktextures.

// Green glass that brightens and dims slowly, so a flask catches the eye, with
// bubbles rising in it.
models/kagame/tonic
{
	{
		map models/kagame/tonic.png
		blendFunc blend
		rgbGen wave sin 0.8 0.2 0 0.5
	}
	{
		animMap 6 models/kagame/bubbles1.png models/kagame/bubbles2.png models/kagame/bubbles3.png models/kagame/bubbles4.png
		blendFunc blend
	}
}

models/kagame/stopper
{
	{
		map models/weapons/grip.png
		rgbGen lightingDiffuse
	}
}

// Steel plates with a sheen that follows the eye.
models/kagame/plating
{
	{
		map models/kagame/plating.jpg
		rgbGen lightingDiffuse
	}
	{
		map models/kagame/sheen.png
		blendFunc add
		tcGen environment
	}
}

models/kagame/riveter
{
	{
		map models/weapons/gunmetal.jpg
		rgbGen lightingDiffuse
	}
}

models/kagame/harpoon
{
	{
		map models/weapons/gunmetal.jpg
		rgbGen lightingDiffuse
	}
}

// The harpoon's head glints as a light runs round it.
models/kagame/barb
{
	{
		map models/kagame/sheen.png
		rgbGen lightingDiffuse
		tcMod rotate 90
	}
}

models/weapons/gunmetal
{
	{
		map models/weapons/gunmetal.jpg
		rgbGen lightingDiffuse
	}
	{
		map models/kagame/sheen.png
		blendFunc add
		tcGen environment
		rgbGen const ( 0.3 0.3 0.3 )
	}
}

models/weapons/grip
{
	{
		map models/weapons/grip.png
		rgbGen lightingDiffuse
	}
}
