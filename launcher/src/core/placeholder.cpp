namespace ec {}
