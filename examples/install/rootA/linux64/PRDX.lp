PRDX product line of the sample installation
