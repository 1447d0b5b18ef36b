Admin Tools product line of the sample installation
