PRDX product line of the sample installation (second root)
