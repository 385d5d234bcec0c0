[playlist]
NumberOfEntries=2
File1=file:///etc/passwd
File2=http://127.0.0.1:8000/live
