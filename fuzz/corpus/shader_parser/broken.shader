broken
{
	{
		map $whiteimage
}
nobrace
	map x
{ } } {
